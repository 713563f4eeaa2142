<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%ifdef%%logged_out%%Not logged in%%else%%The request failed%%endif%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%ifdef%%logged_out%%%%set%%nav_public%%true%%%%endif%%
%%include%%nav.inc%%
<main id="main">
<h1>%%ifdef%%logged_out%%You are not logged in%%else%%The request could not be completed%%endif%%</h1>
<p class="error" id="error" role="alert">%%error%%</p>
%%ifdef%%info_msg%%<p class="info" id="info" role="status">%%info_msg%%</p>%%endif%%
<p class="links">
%%ifdef%%logged_out%%<a href="%%b_action%%?cmd=flogin">Log in again</a>%%else%%%%ifdef%%b_list%%<a href="%%b_list%%">Back to the inbox</a>%%endif%%
<a href="%%b_action%%?cmd=flogin">Log in page</a>%%endif%%
</p>
</main>
%%include%%foot.inc%%
</body>
</html>
