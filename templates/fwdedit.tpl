<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Forward - %%product%%</title>
%%include%%style.inc%%
<style>
form p{margin:.6em 0}
input[type=text],select,textarea{width:100%;box-sizing:border-box;font:inherit}
textarea{min-height:14em}
</style>
</head>
<body>
<div class="page">
<h1>Forward with changes</h1>
%%include%%nav.inc%%
<form method="post" action="%%action%%" enctype="multipart/form-data" accept-charset="utf-8" id="send">
<input type="hidden" name="cmd" value="send">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="content_type" value="text/plain; charset=&quot;utf-8&quot;">
<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="fld" value="%%fld%%">
<p><label for="reply">From</label><br>
<select id="reply" name="reply">
<option>%%from%%</option>
%%ifdef%%pop_reply1%%<option>%%pop_reply1%%</option>%%endif%%
%%ifdef%%pop_reply2%%<option>%%pop_reply2%%</option>%%endif%%
%%ifdef%%pop_reply3%%<option>%%pop_reply3%%</option>%%endif%%
%%ifdef%%pop_reply4%%<option>%%pop_reply4%%</option>%%endif%%
%%ifdef%%pop_reply5%%<option>%%pop_reply5%%</option>%%endif%%
</select></p>
<p><label for="to">To</label><br>
<input type="text" id="to" name="to" value="%%h_from%%" autofocus></p>
<p><label for="cc">Cc</label><br>
<input type="text" id="cc" name="cc"></p>
<p><label for="bcc">Bcc</label><br>
<input type="text" id="bcc" name="bcc"></p>
<p><label for="subject">Subject</label><br>
<input type="text" id="subject" name="subject" value="Fwd: %%h_subject_raw%%"></p>
<p><label for="message">Message</label><br>
<textarea id="message" name="message" rows="16" cols="76">

-------- Forwarded message --------
From: %%h_from_trim%%
Date: %%h_date%%
Subject: %%h_subject_raw%%

%%quote_body%%</textarea></p>
%%ifdef%%attachment_names%%<p><label><input type="checkbox" id="fwdedit_attachments" name="fwdedit_attachments" %%fwdedit_attachments%%> Send the attachments along: <span id="names">%%attachment_names%%</span></label></p>%%endif%%
<p>More attachments<br>
<input type="file" id="attach" name="attach"><br>
<input type="file" id="attach2" name="attach2"></p>
<p><label for="pgpto">Encrypt for</label><br>
<select id="pgpto" name="pgpto">%%pgpto%%</select></p>
<p><label><input type="checkbox" id="addsig" name="addsig" %%addsig%%> Add my signature</label><br>
<label><input type="checkbox" id="copyself" name="copyself" %%copyself%%> Keep a copy in my sent folder</label></p>
<p><input type="submit" id="submit" value="Send"></p>
</form>
<div class="nav"><a href="%%b_list%%">Back to the inbox</a></div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
