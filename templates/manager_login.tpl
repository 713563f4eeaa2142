<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Manager login - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%set%%nav_public%%true%%
%%include%%nav.inc%%
<main id="main">
<h1>Manager login</h1>
%%include%%messages.inc%%
%%ifdef%%manager_ip_open%%<p class="info" id="ip_open">Every client address may try the manager password here: no <code>manager_ip</code> limits this page.</p>%%endif%%
<form method="post" action="%%action%%" id="manager_login" class="narrow">
<input type="hidden" name="cmd" value="domanager">
<input type="hidden" name="tcode" value="%%tcode%%">
<div class="field"><label for="muser">Your name <span class="muted">(for the log)</span></label>
<input type="text" id="muser" name="user" maxlength="100" autocomplete="off"></div>
<div class="field"><label for="mpass">Manager password</label>
<input type="password" id="mpass" name="pass" autocomplete="current-password" required autofocus></div>
<p><input type="submit" id="submit" class="primary" value="Log in"></p>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
