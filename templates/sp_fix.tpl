<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Correct a word - %%product%%</title>
%%include%%style.inc%%
<style>
form p{margin:.6em 0}
</style>
</head>
<body>
<div class="page">
<h1>Correct <span id="word">%%word%%</span></h1>
%%include%%nav.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="fix">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="wordi" value="%%wordi%%">
%%ifdef%%list_alt%%<p><label for="altword">Suggestions</label><br>
<select id="altword" name="altword">%%list_alt%%</option></select>
<input type="submit" name="spell_alt" id="spell_alt" value="Use the suggestion"></p>%%else%%<p id="no_alt">No suggestions.</p>%%endif%%
<p><label for="spell_value">Or type the word</label><br>
<input type="text" id="spell_value" name="spell_value" value="%%word%%">
<input type="submit" name="spell_set" id="spell_set" value="Use what I typed">
<input type="submit" name="spell_add" id="spell_add" value="Add to my dictionary"></p>
<p><input type="submit" name="spell_done" id="spell_done" value="Back to the message"></p>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
