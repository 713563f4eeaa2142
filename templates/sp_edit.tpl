<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>My dictionary - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>My dictionary</h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="edit">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<div class="field"><label for="spelledit">Words the spell check takes as written</label>
<textarea id="spelledit" name="spelledit" rows="12" cols="60" aria-describedby="spelledit_hint">%%spelledit%%</textarea>
<span class="muted" id="spelledit_hint">Separate the words by blanks, commas or lines.</span></div>
<div class="tools"><input type="submit" name="spell_save" id="spell_save" class="primary" value="Save my dictionary"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
