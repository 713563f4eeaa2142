<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Make a PGP key - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<div id="main" role="main">
<h1>Make a PGP key</h1>
<form method="post" action="%%action%%" accept-charset="utf-8" id="keymake">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<p><label for="key_name">Full name</label><br>
<input type="text" id="key_name" name="key_name" maxlength="200" value="%%real_name%%"></p>
<p><label for="key_email">Mail address</label><br>
<input type="text" id="key_email" name="key_email" maxlength="200" value="%%from%%"></p>
<p><label for="key_pass">Pass phrase</label><br>
<input type="password" id="key_pass" name="key_pass" autocomplete="new-password"></p>
<p><label for="key_type">Key type</label>
<select id="key_type" name="key_type"><option>RSA</option><option>DSS</option></select>
<label for="key_size">Size</label>
<select id="key_size" name="key_size"><option>2048</option><option>3072</option><option>4096</option></select>
<label for="key_life">Valid for (days, 0 for ever)</label>
<input type="number" min="0" max="36500" id="key_life" name="key_life" value="0"></p>
<div class="tools"><input type="submit" name="r_keymake" id="r_keymake" value="Make the key"></div>
</form>
</div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
