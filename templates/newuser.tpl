<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Welcome - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
<h1 id="welcome">Welcome, %%user%%</h1>
%%ifdef%%error%%<p class="error">%%error%%</p>%%endif%%
<p>Your mailbox %%pop_user0%% on %%pop_name0%% is ready.</p>
<div class="nav">
<a id="inbox" href="%%b_list%%">Go to the inbox</a>
<a id="logout" href="%%b_action%%?cmd=logout&amp;utoken=%%utoken%%">Log out</a>
</div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
