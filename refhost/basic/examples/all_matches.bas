' Every match of a pattern, one after the other. Search(Target) starts at 0; Search() goes on from
' SearchStartPosition, which each match moves to its end.
Dim re As New RegEx
re.SearchPattern = "(\d{4})-(\d\d)-(\d\d)"
Dim m As RegExMatch = re.Search("from 2026-03-14 to 2026-04-02, not 2026-4-1")
While m <> Nil
  Dim parts As String = m.SubExpressionStartB(0) & ":"
  For i As Integer = 1 To m.SubExpressionCount - 1
    parts = parts & " " & m.SubExpressionString(i)
  Next
  Print parts & " (next search at " & re.SearchStartPosition & ")"
  m = re.Search()
Wend

' An empty match does not move SearchStartPosition: the loop steps over it itself, or it would
' find the same empty match for ever.
re.SearchPattern = "\d*"
Dim count As Integer = 0
m = re.Search("a1b22c333")
Do Until m = Nil
  count = count + 1
  Dim found As String = m.SubExpressionString(0)
  Print m.SubExpressionStartB(0) & ": """ & found & """"
  If Len(found) = 0 Then re.SearchStartPosition = re.SearchStartPosition + 1
  m = re.Search()
Loop
Print count & " matches"
