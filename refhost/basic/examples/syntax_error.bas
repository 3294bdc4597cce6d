' A syntax error is found before anything runs, so nothing is printed.
Print "never printed"
Dim re As New RegEx
If re.SearchPattern = "" Print "empty"
