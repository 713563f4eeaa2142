<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Empty the trash - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Empty the trash</h1>
%%include%%messages.inc%%
<p>Every message in the trash is removed for good.</p>
<form method="post" action="%%action%%" id="trash">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="tools"><input type="submit" name="empty" id="empty" class="primary" value="Empty the trash"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
