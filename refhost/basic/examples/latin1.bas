' A Latin-1 target. With an ASCII pattern the classes match it byte for byte, so offsets count
' Latin-1 bytes; a pattern with other characters makes them convert the target to UTF-8 and
' match that, so offsets count UTF-8 bytes. Texts handed back are Latin-1 again.
Dim target As String = ConvertEncoding("Café Zürich, café crème", "latin1")
Print Encoding(target) & ", " & LenB(target) & " bytes"
Dim re As New RegEx
re.SearchPattern = "caf\S*|z.rich"
Dim m As RegExMatch = re.Search(target)
While m <> Nil
  Dim found As String = m.SubExpressionString(0)
  Print m.SubExpressionStartB(0) & ": " & found & " (" & Encoding(found) & ", " & LenB(found) & " bytes)"
  m = re.Search()
Wend
re.SearchPattern = "crème"
m = re.Search(target)
Print m.SubExpressionStartB(0) & ": " & m.SubExpressionString(0) & " (" & Encoding(m.SubExpressionString(0)) & ")"

re.SearchPattern = "é"
re.ReplacementPattern = "e"
re.Options.ReplaceAllMatches = True
Dim plain As String = re.Replace(target)
Print plain & " (" & Encoding(plain) & ", " & LenB(plain) & " bytes)"

' The same bytes retagged: Latin-1 bytes read as Mac OS Roman are other characters.
Print DefineEncoding(target, "macroman")
