' Subs and Functions: a Function that counts the matches of a pattern, a Sub that prints a line
' for each pattern, and a recursive Function. Parameters are passed by value; the variables of
' the module are seen from every procedure.
Dim reports As Integer = 0

Function CountMatches(pattern As String, text As String) As Integer
  Dim re As New RegEx
  re.SearchPattern = pattern
  Dim count As Integer = 0
  Dim m As RegExMatch = re.Search(text)
  While m <> Nil
    count = count + 1
    m = re.Search()
  Wend
  Return count
End Function

Sub Report(pattern As String, text As String)
  reports = reports + 1
  Print reports & ". " & pattern & ": " & CountMatches(pattern, text)
End Sub

Function Reversed(s As String) As String
  If Len(s) <= 1 Then Return s
  Return Reversed(Mid(s, 2)) + Left(s, 1)
End Function

Dim text As String = "The cat sat on the mat; the dog did not."
Report "\bthe\b", text
Report "[aeiou]", text
Report("\w+", text)
Print Reversed("Zürich")
