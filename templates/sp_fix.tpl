<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Correct a word - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Correct <span id="word">%%word%%</span></h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="fix">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="wordi" value="%%wordi%%">
%%ifdef%%list_alt%%<div class="field"><label for="altword">Suggestions</label>
<select id="altword" name="altword">%%list_alt%%</option></select></div>
<div class="tools"><input type="submit" name="spell_alt" id="spell_alt" class="primary" value="Use the suggestion"></div>%%else%%<p id="no_alt">No suggestions.</p>%%endif%%
<div class="field"><label for="spell_value">Or type the word</label>
<input type="text" id="spell_value" name="spell_value" value="%%word%%"></div>
<div class="tools">
<input type="submit" name="spell_set" id="spell_set" value="Use what I typed">
<input type="submit" name="spell_add" id="spell_add" value="Add to my dictionary">
<input type="submit" name="spell_done" id="spell_done" value="Back to the message">
</div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
