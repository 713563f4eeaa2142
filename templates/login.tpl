<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Log in - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%set%%nav_public%%true%%
%%include%%nav.inc%%
<main id="main">
<h1>Log in to your mailbox</h1>
%%ifdef%%error%%<p class="error" id="error" role="alert">%%error%%</p>%%endif%%
%%ifdef%%pre_error%%<p class="error" id="pre_error" role="alert">%%pre_error%%</p>%%endif%%
<form method="post" action="%%action%%" id="login" class="narrow">
<input type="hidden" name="cmd" value="login">
<input type="hidden" name="tcode" value="%%tcode%%">
<input type="hidden" name="error_do" value="flogin">
<div class="field"><label for="user">User name</label>
<input type="text" id="user" name="user" value="%%user%%" autocomplete="username" autocapitalize="none" spellcheck="false" required%%ifndef%%user%% autofocus%%endif%%></div>
<div class="field"><label for="pass">Password</label>
<input type="password" id="pass" name="pass" autocomplete="current-password" required%%ifdef%%user%% autofocus%%endif%%></div>
<label class="check"><input type="checkbox" id="setcookie" name="setcookie"> Keep me logged in on this computer</label>
<p><input type="submit" id="submit" class="primary" value="Log in"></p>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
