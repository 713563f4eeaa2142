<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%nnew%% new - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<main id="main">
<p id="stub"><a href="%%b_action%%?cmd=list&amp;fld=0&amp;utoken=%%utoken%%" target="%%top%%">%%nnew%% new, %%tunread%% unread in the inbox</a></p>
</main>
</body>
</html>
