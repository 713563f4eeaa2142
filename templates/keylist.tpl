<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>PGP keys - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>PGP keys</h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" id="keylist">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<table class="flds" id="keys">
<caption class="vh">The keys of your key ring</caption>
<thead><tr><th scope="col">Key</th><th scope="col">Date</th><th scope="col">User</th><th scope="col"><span class="vh">Signature</span></th><th scope="col"><span class="vh">Delete</span></th></tr></thead>
<tbody>
%%keylist%%
</tbody>
</table>
<div class="tools"><input type="submit" name="f_keymake" id="f_keymake" value="Make a new key"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
