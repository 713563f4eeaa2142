<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Read a PGP section - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Read a PGP section</h1>
%%include%%messages.inc%%
<p>Section <span id="sec">%%sec%%</span> of message <span id="item">%%item%%</span>.</p>
<form method="post" action="%%action%%" id="keyread" class="narrow">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="sec" value="%%sec%%">
<div class="field"><label for="keypass">Pass phrase</label>
<input type="password" id="keypass" name="keypass" autocomplete="off"></div>
<div class="tools">
<input type="submit" name="r_keyread" id="r_keyread" class="primary" value="Read">
<input type="submit" name="r_keysave" id="r_keysave" value="Save as a file">
<input type="submit" name="keyadd" id="keyadd" value="Add the message's keys to my key ring">
</div>
</form>
<p class="links"><a id="back" href="%%b_action%%?cmd=item&amp;item=%%item%%&amp;fld=%%fld%%&amp;utoken=%%utoken%%">Back to the message</a></p>
</main>
%%include%%foot.inc%%
</body>
</html>
