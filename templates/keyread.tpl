<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Read a PGP section - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<div id="main" role="main">
<h1>Read a PGP section</h1>
<form method="post" action="%%action%%" id="keyread">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="sec" value="%%sec%%">
<p>Section <span id="sec">%%sec%%</span> of message <span id="item">%%item%%</span>.</p>
<p><label for="keypass">Pass phrase</label>
<input type="password" id="keypass" name="keypass" autocomplete="off"></p>
<div class="tools">
<input type="submit" name="r_keyread" id="r_keyread" value="Read">
<input type="submit" name="r_keysave" id="r_keysave" value="Save as a file">
<input type="submit" name="keyadd" id="keyadd" value="Add the message's keys to my key ring">
</div>
</form>
<div class="nav"><a id="back" href="%%b_action%%?cmd=item&amp;item=%%item%%&amp;fld=%%fld%%&amp;utoken=%%utoken%%">Back to the message</a></div>
</div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
