<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Message sent - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
<h1 id="sent">Your message has been sent</h1>
%%include%%nav.inc%%
<p>To: <span id="h_to">%%h_to%%</span>
%%ifdef%%h_cc%%<br>Cc: <span id="h_cc">%%h_cc%%</span>%%endif%%
%%ifdef%%h_bcc%%<br>Bcc: <span id="h_bcc">%%h_bcc%%</span>%%endif%%
<br>Date: <span id="h_date">%%h_date%%</span></p>
<div class="nav"><a id="write_another" href="%%b_send%%">Write another message</a><a href="%%b_list%%">Back to the inbox</a></div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
