<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>%%product%%</title>
</head>
<frameset rows="40,*">
<frame name="menubar" src="%%b_action%%?cmd=menubar&amp;utoken=%%utoken%%">
%%ifdef%%docmd%%<frame name="main" src="%%b_action%%?%%docmd%%">%%else%%<frame name="main" src="%%b_list%%">%%endif%%
</frameset>
</html>
