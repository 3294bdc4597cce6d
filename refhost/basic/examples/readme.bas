Dim re As New RegEx
re.SearchPattern = "(\w+)@(\w+)"
re.ReplacementPattern = "$2 at \1"
Dim m As RegExMatch = re.Search("write to me@host today")
If m <> Nil Then
  Print m.SubExpressionString(1)      ' me
  Print m.SubExpressionStartB(2)      ' 12
  Print m.Replace()                   ' host at me
End If
re.Options.ReplaceAllMatches = True
Print re.Replace("a@b, c@d")          ' b at a, d at c
