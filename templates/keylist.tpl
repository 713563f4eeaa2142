<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>PGP keys - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<div id="main" role="main">
<h1>PGP keys</h1>
<form method="post" action="%%action%%" id="keylist">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<table class="flds" id="keys">
<thead><tr><th>Key</th><th>Date</th><th>User</th><th></th><th></th></tr></thead>
<tbody>
%%keylist%%
</tbody>
</table>
<div class="tools"><input type="submit" name="f_keymake" id="f_keymake" value="Make a new key"></div>
</form>
</div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
