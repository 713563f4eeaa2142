<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Error</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
<h1>The request could not be completed</h1>
<p class="error">%%error%%</p>
%%ifdef%%info_msg%%<p class="info">%%info_msg%%</p>%%endif%%
<div class="nav">
%%ifdef%%logged_out%%<a href="%%b_action%%?cmd=flogin">Log in again</a>%%else%%%%ifdef%%b_list%%<a href="%%b_list%%">Back to the inbox</a>%%endif%%<a href="%%b_action%%?cmd=flogin">Log in page</a>%%endif%%
</div>
<div class="foot">%%product%%</div>
</div>
</body>
</html>
