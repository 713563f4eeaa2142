<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Welcome - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1 id="welcome">Welcome, %%user%%</h1>
%%include%%messages.inc%%
<p>Your mailbox %%pop_user0%% on %%pop_name0%% is ready. New mail is fetched into your inbox each time you open it.</p>
<div class="links">
<a id="inbox" href="%%b_list%%">Go to the inbox</a>
<form method="post" action="%%action%%?cmd=logout"><input type="hidden" name="utoken" value="%%utoken%%"><button type="submit" id="logout">Log out</button></form>
</div>
</main>
%%include%%foot.inc%%
</body>
</html>
