<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Spelling - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Spelling</h1>
%%include%%messages.inc%%
<p id="nwrong">%%ifequal%%nwrong%%0%%No misspelt words found.%%else%%Words not found in the dictionary: %%nwrong%%. Follow a word to correct it.%%endif%%</p>
<div class="body"><pre id="spell_list">%%spell_list%%</pre></div>
<form method="post" action="%%action%%" accept-charset="utf-8" id="spell">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<div class="tools">
<input type="submit" name="spell_done" id="spell_done" class="primary" value="Back to the message">
<input type="submit" name="spell_edit" id="spell_edit" value="Edit my dictionary">
</div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
