' Replacing with templates: $n and \n insert group n, $& the whole match, $` and $' the text
' before and after it, \$ a dollar. With ReplaceAllMatches every match is replaced.
Dim re As New RegEx
re.Options.ReplaceAllMatches = True
re.SearchPattern = "(\d{4})-(\d\d)-(\d\d)"
re.ReplacementPattern = "$3.$2.$1"
Print re.Replace("from 2026-03-14 to 2026-04-02")
re.SearchPattern = "(\w+)=(\w+)"
re.ReplacementPattern = "\2=\1"
Print re.Replace("a=1, b=2")
re.SearchPattern = "\d+"
re.ReplacementPattern = "[$&]"
Print re.Replace("7 up, 42 down")
re.ReplacementPattern = "\$$&.00"
Print re.Replace("7 up, 42 down")
re.SearchPattern = "x"
Print re.Replace("no match here")

' Without ReplaceAllMatches one match is replaced, and Replace() goes on with the rewritten text.
Dim one As New RegEx
one.SearchPattern = "-"
one.ReplacementPattern = "[$`|$']"
Print one.Replace("ab-cd")
one.SearchPattern = "a"
one.ReplacementPattern = "b"
Print one.Replace("aaa")
Print one.Replace()
Print one.Replace()
Print one.Replace()
