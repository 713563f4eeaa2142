<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>My dictionary - %%product%%</title>
%%include%%style.inc%%
<style>
textarea{width:100%;box-sizing:border-box;min-height:14em;font:inherit}
</style>
</head>
<body>
<div class="page">
<h1>My dictionary</h1>
%%include%%nav.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="edit">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<p><label for="spelledit">The words the spell check takes as written, separated by blanks, commas or lines</label><br>
<textarea id="spelledit" name="spelledit" rows="12" cols="60">%%spelledit%%</textarea></p>
<p><input type="submit" name="spell_save" id="spell_save" value="Save my dictionary"></p>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
