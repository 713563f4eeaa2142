<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Log in - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
<h1>Log in to your mailbox</h1>
%%ifdef%%pre_error%%<p class="error" id="pre_error">%%pre_error%%</p>%%endif%%
<form method="post" action="%%action%%" id="login">
<input type="hidden" name="cmd" value="login">
<input type="hidden" name="tcode" value="%%tcode%%">
<p><label for="user">User name</label><br>
<input type="text" id="user" name="user" value="%%user%%" autocomplete="username" autofocus></p>
<p><label for="pass">Password</label><br>
<input type="password" id="pass" name="pass" autocomplete="current-password"></p>
<p><label><input type="checkbox" id="setcookie" name="setcookie"> Keep me logged in on this computer</label></p>
<p><input type="submit" id="submit" value="Log in"></p>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
