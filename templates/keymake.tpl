<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Make a PGP key - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Make a PGP key</h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="keymake" class="narrow">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<div class="field"><label for="key_name">Full name</label>
<input type="text" id="key_name" name="key_name" maxlength="200" autocomplete="name" value="%%real_name%%"></div>
<div class="field"><label for="key_email">Mail address</label>
<input type="email" id="key_email" name="key_email" maxlength="200" autocomplete="email" value="%%from%%"></div>
<div class="field"><label for="key_pass">Pass phrase</label>
<input type="password" id="key_pass" name="key_pass" autocomplete="new-password"></div>
<div class="field"><label for="key_type">Key type</label>
<select id="key_type" name="key_type"><option>RSA</option><option>DSS</option></select></div>
<div class="field"><label for="key_size">Size in bits</label>
<select id="key_size" name="key_size"><option>2048</option><option>3072</option><option>4096</option></select></div>
<div class="field"><label for="key_life">Valid for so many days (0: always)</label>
<input type="number" min="0" max="36500" id="key_life" name="key_life" value="0"></div>
<div class="tools"><input type="submit" name="r_keymake" id="r_keymake" class="primary" value="Make the key"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
