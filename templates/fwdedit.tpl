<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Forward with changes: %%h_subject_raw%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Forward with changes</h1>
%%include%%messages.inc%%
%%ifdef%%redraft%%<p class="info" id="draft_kept" role="status">Your message has not been sent. What you wrote is kept below; attach any files again.</p>%%endif%%
<form method="post" action="%%action%%" enctype="multipart/form-data" accept-charset="utf-8" id="send">
<input type="hidden" name="cmd" value="send">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="error_do" value="forward_edit">
<input type="hidden" name="content_type" value="text/plain; charset=&quot;utf-8&quot;">
<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="fwdedit" value="1">
<div class="field"><label for="reply">From</label>
<select id="reply" name="reply">
<option>%%from%%</option>
%%ifdef%%pop_reply1%%<option>%%pop_reply1%%</option>%%endif%%
%%ifdef%%pop_reply2%%<option>%%pop_reply2%%</option>%%endif%%
%%ifdef%%pop_reply3%%<option>%%pop_reply3%%</option>%%endif%%
%%ifdef%%pop_reply4%%<option>%%pop_reply4%%</option>%%endif%%
%%ifdef%%pop_reply5%%<option>%%pop_reply5%%</option>%%endif%%
</select></div>
<div class="field"><label for="to">To</label>
<input type="text" inputmode="email" id="to" name="to" autocomplete="email" value="%%d_to%%" aria-describedby="to_hint" autofocus>
<span class="muted" id="to_hint">Several addresses are separated by commas; a nickname of your address books stands for its addresses.</span></div>
<div class="field"><label for="tolist">Or pick a recipient</label>
<select id="tolist" name="tolist">%%tolist%%</option></select></div>
<div class="field"><label for="cc">Cc</label>
<input type="text" inputmode="email" id="cc" name="cc" autocomplete="email" value="%%d_cc%%"></div>
<div class="field"><label for="bcc">Bcc</label>
<input type="text" inputmode="email" id="bcc" name="bcc" autocomplete="email" value="%%d_bcc%%"></div>
<div class="field"><label for="subject">Subject</label>
<input type="text" id="subject" name="subject" value="%%ifdef%%redraft%%%%d_subject%%%%else%%Fwd: %%h_subject_raw%%%%endif%%"></div>
<div class="field"><label for="message">Message</label>
<textarea id="message" name="message" rows="16" cols="76">%%ifdef%%redraft%%%%d_message%%%%else%%

-------- Forwarded message --------
From: %%h_from_trim%%
Date: %%h_date%%
Subject: %%h_subject_raw%%

%%quote_body%%%%endif%%</textarea></div>
%%ifdef%%attachment_names%%<label class="check"><input type="checkbox" id="fwdedit_attachments" name="fwdedit_attachments" %%fwdedit_attachments%%> Send the attachments along: <span id="names">%%attachment_names%%</span></label>%%endif%%
<fieldset>
<legend>More attachments</legend>
<div class="field"><label for="attach">File 1</label><input type="file" id="attach" name="attach"></div>
<div class="field"><label for="attach2">File 2</label><input type="file" id="attach2" name="attach2"></div>
</fieldset>
<div class="field"><label for="pgpto">Encrypt for</label>
<select id="pgpto" name="pgpto">%%pgpto%%</select></div>
<label class="check"><input type="checkbox" id="addsig" name="addsig" %%addsig%%> Add my signature</label>
<label class="check"><input type="checkbox" id="copyself" name="copyself" %%copyself%%> Keep a copy in my sent folder</label>
<p><input type="submit" id="submit" class="primary" value="Send"></p>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
