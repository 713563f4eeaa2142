<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Change password - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<h1>Change password</h1>
<p class="muted" id="account">%%pop_user%% at %%pop_name%%</p>
<form method="post" action="%%action%%" id="ch_pass" autocomplete="off">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="n" value="%%pass_n%%">
<div class="tools">
<p><label for="old_pass">Password now</label><br>
<input type="password" name="old_pass" id="old_pass" maxlength="200" size="24" autocomplete="current-password"></p>
<p><label for="new_pass1">New password</label><br>
<input type="password" name="new_pass1" id="new_pass1" maxlength="200" size="24" autocomplete="new-password"></p>
<p><label for="new_pass2">New password again</label><br>
<input type="password" name="new_pass2" id="new_pass2" maxlength="200" size="24" autocomplete="new-password"></p>
<input type="submit" name="do_ch_pass" id="do_ch_pass" value="Change password">
</div>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
