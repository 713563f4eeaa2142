<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Change password - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Change password</h1>
%%include%%messages.inc%%
<p class="muted" id="account">%%pop_user%% at %%pop_name%%</p>
<form method="post" action="%%action%%" id="ch_pass" class="narrow">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="n" value="%%pass_n%%">
<div class="field"><label for="old_pass">Password now</label>
<input type="password" name="old_pass" id="old_pass" maxlength="200" autocomplete="current-password" required></div>
<div class="field"><label for="new_pass1">New password</label>
<input type="password" name="new_pass1" id="new_pass1" maxlength="200" autocomplete="new-password" required></div>
<div class="field"><label for="new_pass2">New password again</label>
<input type="password" name="new_pass2" id="new_pass2" maxlength="200" autocomplete="new-password" required></div>
<div class="tools"><input type="submit" name="do_ch_pass" id="do_ch_pass" class="primary" value="Change password"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
