<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%ifdef%%is_reply%%Reply%%ifdef%%h_subject_raw%%: %%h_subject_raw%%%%endif%%%%else%%Write a message%%endif%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>%%ifdef%%is_reply%%Reply%%else%%Write a message%%endif%%</h1>
%%include%%messages.inc%%
%%ifdef%%redraft%%<p class="info" id="draft_kept" role="status">Your message has not been sent. What you wrote is kept below; attach any files again.</p>%%endif%%
<form method="post" action="%%action%%" enctype="multipart/form-data" accept-charset="utf-8" id="send">
<input type="hidden" name="cmd" value="send">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="error_do" value="send">
<input type="hidden" name="content_type" value="text/plain; charset=&quot;utf-8&quot;">
%%ifdef%%is_reply%%<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="in_reply_to" value="%%in_reply_to%%">
<input type="hidden" name="references" value="%%references%%">%%endif%%
<div class="field"><label for="reply">From</label>
<select id="reply" name="reply">
<option>%%reply%%</option>
%%ifdef%%pop_reply1%%<option>%%pop_reply1%%</option>%%endif%%
%%ifdef%%pop_reply2%%<option>%%pop_reply2%%</option>%%endif%%
%%ifdef%%pop_reply3%%<option>%%pop_reply3%%</option>%%endif%%
%%ifdef%%pop_reply4%%<option>%%pop_reply4%%</option>%%endif%%
%%ifdef%%pop_reply5%%<option>%%pop_reply5%%</option>%%endif%%
</select></div>
<div class="field"><label for="to">To</label>
<input type="text" inputmode="email" id="to" name="to" autocomplete="email" value="%%ifdef%%redraft%%%%d_to%%%%else%%%%ifdef%%a_reply%%%%a_reply%%%%else%%%%a_from%%%%endif%%%%endif%%" aria-describedby="to_hint" autofocus>
<span class="muted" id="to_hint">Several addresses are separated by commas; a nickname of your address books stands for its addresses.</span></div>
<div class="field"><label for="tolist">Or pick a recipient</label>
<select id="tolist" name="tolist">%%tolist%%</option></select></div>
<div class="field"><label for="cc">Cc</label>
<input type="text" inputmode="email" id="cc" name="cc" autocomplete="email" value="%%ifdef%%redraft%%%%d_cc%%%%else%%%%h_cc%%%%endif%%"></div>
<div class="field"><label for="bcc">Bcc</label>
<input type="text" inputmode="email" id="bcc" name="bcc" autocomplete="email" value="%%ifdef%%redraft%%%%d_bcc%%%%else%%%%h_bcc%%%%endif%%"></div>
<div class="field"><label for="subject">Subject</label>
<input type="text" id="subject" name="subject" value="%%ifdef%%redraft%%%%d_subject%%%%else%%%%h_subject%%%%endif%%"></div>
<div class="field"><label for="message">Message</label>
<textarea id="message" name="message" rows="16" cols="76">%%ifdef%%redraft%%%%d_message%%%%else%%%%ifdef%%is_reply%%%%attribution%%%%quote_body%%%%endif%%%%ifdef%%spell_done%%%%quote_body%%%%endif%%%%endif%%</textarea></div>
<fieldset>
<legend>Attachments</legend>
<div class="field"><label for="attach">File 1</label><input type="file" id="attach" name="attach"></div>
<div class="field"><label for="attach2">File 2</label><input type="file" id="attach2" name="attach2"></div>
<div class="field"><label for="attach3">File 3</label><input type="file" id="attach3" name="attach3"></div>
<div class="field"><label for="attach4">File 4</label><input type="file" id="attach4" name="attach4"></div>
%%ifdef%%prev_attach%%<p class="info">Attach again: %%prev_attach%%</p>%%endif%%
%%ifdef%%prev_attach2%%<p class="info">Attach again: %%prev_attach2%%</p>%%endif%%
%%ifdef%%prev_attach3%%<p class="info">Attach again: %%prev_attach3%%</p>%%endif%%
%%ifdef%%prev_attach4%%<p class="info">Attach again: %%prev_attach4%%</p>%%endif%%
</fieldset>
<div class="field"><label for="pgpto">Encrypt for</label>
<select id="pgpto" name="pgpto">%%pgpto%%</select></div>
<label class="check"><input type="checkbox" id="addsig" name="addsig" %%addsig%%> Add my signature</label>
<label class="check"><input type="checkbox" id="copyself" name="copyself" %%copyself%%> Keep a copy in my sent folder</label>
<label class="check"><input type="checkbox" id="send_autocc" name="send_autocc" %%send_autocc%%> Send a copy to me</label>
%%ifdef%%is_reply%%<div class="tools"><label class="check"><input type="checkbox" id="rmove" name="rmove" %%rmove%%> Then move the message I answer to</label>
<label for="dstfld" class="vh">Folder to move it to</label><select id="dstfld" name="dstfld">%%rfldlist%%</option></select></div>%%endif%%
<div class="tools"><input type="submit" id="submit" class="primary" value="Send">
<input type="submit" id="spell_check" name="spell_check" value="Check spelling"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
