' An exception that no Try catches ends the program: what was printed stays, and the host names
' the exception and the line of the statement it ended.
Dim re As New RegEx
re.SearchPattern = "(\w+"
Print "searching"
Dim m As RegExMatch = re.Search("words")
Print "not reached"
