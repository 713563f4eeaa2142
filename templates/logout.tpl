<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Logged out - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
<h1 id="logged_out">You are logged out</h1>
%%ifdef%%pre_error%%<p class="error" id="pre_error">%%pre_error%%</p>%%endif%%
%%ifdef%%error%%<p class="error">%%error%%</p>%%endif%%
<div class="nav"><a id="login_again" href="%%b_action%%?cmd=flogin" target="%%top%%">Log in again</a></div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
