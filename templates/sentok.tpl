<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Message sent - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1 id="sent">Your message has been sent</h1>
%%include%%messages.inc%%
<dl class="head">
<dt>To</dt><dd id="h_to">%%h_to%%</dd>
%%ifdef%%h_cc%%<dt>Cc</dt><dd id="h_cc">%%h_cc%%</dd>%%endif%%
%%ifdef%%h_bcc%%<dt>Bcc</dt><dd id="h_bcc">%%h_bcc%%</dd>%%endif%%
<dt>Date</dt><dd id="h_date">%%h_date%%</dd>
</dl>
<p class="links"><a id="write_another" href="%%b_send%%">Write another message</a><a href="%%b_list%%">Back to the inbox</a></p>
</main>
%%include%%foot.inc%%
</body>
</html>
