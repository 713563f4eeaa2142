<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Write a message - %%product%%</title>
%%include%%style.inc%%
<style>
form p{margin:.6em 0}
input[type=text],select,textarea{width:100%;box-sizing:border-box;font:inherit}
textarea{min-height:14em}
</style>
</head>
<body>
<div class="page">
<h1>%%ifdef%%is_reply%%Reply%%else%%Write a message%%endif%%</h1>
%%include%%nav.inc%%
<form method="post" action="%%action%%" enctype="multipart/form-data" accept-charset="utf-8" id="send">
<input type="hidden" name="cmd" value="send">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<input type="hidden" name="content_type" value="text/plain; charset=&quot;utf-8&quot;">
%%ifdef%%is_reply%%<input type="hidden" name="item" value="%%item%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="in_reply_to" value="%%in_reply_to%%">
<input type="hidden" name="references" value="%%references%%">%%endif%%
<p><label for="reply">From</label><br>
<select id="reply" name="reply">
<option>%%reply%%</option>
%%ifdef%%pop_reply1%%<option>%%pop_reply1%%</option>%%endif%%
%%ifdef%%pop_reply2%%<option>%%pop_reply2%%</option>%%endif%%
%%ifdef%%pop_reply3%%<option>%%pop_reply3%%</option>%%endif%%
%%ifdef%%pop_reply4%%<option>%%pop_reply4%%</option>%%endif%%
%%ifdef%%pop_reply5%%<option>%%pop_reply5%%</option>%%endif%%
</select></p>
<p><label for="to">To</label><br>
<input type="text" id="to" name="to" value="%%ifdef%%a_reply%%%%a_reply%%%%else%%%%h_from%%%%endif%%" autofocus></p>
<p><label for="cc">Cc</label><br>
<input type="text" id="cc" name="cc" value="%%h_cc%%"></p>
<p><label for="bcc">Bcc</label><br>
<input type="text" id="bcc" name="bcc" value="%%h_bcc%%"></p>
<p><label for="subject">Subject</label><br>
<input type="text" id="subject" name="subject" value="%%h_subject%%"></p>
<p><label for="message">Message</label><br>
<textarea id="message" name="message" rows="16" cols="76">%%ifdef%%is_reply%%%%attribution%%%%quote_body%%%%endif%%%%ifdef%%spell_done%%%%quote_body%%%%endif%%</textarea></p>
<p>Attachments<br>
<input type="file" id="attach" name="attach"><br>
<input type="file" id="attach2" name="attach2"><br>
<input type="file" id="attach3" name="attach3"><br>
<input type="file" id="attach4" name="attach4"></p>
%%ifdef%%prev_attach%%<p class="info">Attach again: %%prev_attach%%</p>%%endif%%
%%ifdef%%prev_attach2%%<p class="info">Attach again: %%prev_attach2%%</p>%%endif%%
%%ifdef%%prev_attach3%%<p class="info">Attach again: %%prev_attach3%%</p>%%endif%%
%%ifdef%%prev_attach4%%<p class="info">Attach again: %%prev_attach4%%</p>%%endif%%
<p><label><input type="checkbox" id="addsig" name="addsig" %%addsig%%> Add my signature</label><br>
<label><input type="checkbox" id="copyself" name="copyself" %%copyself%%> Keep a copy in my sent folder</label><br>
<label><input type="checkbox" id="send_autocc" name="send_autocc" %%send_autocc%%> Send a copy to me</label></p>
%%ifdef%%is_reply%%<p><label><input type="checkbox" id="rmove" name="rmove" %%rmove%%> Then move the message I answer to</label>
<select id="dstfld" name="dstfld" aria-label="Folder">%%rfldlist%%</option></select></p>%%endif%%
<p><input type="submit" id="submit" value="Send">
<input type="submit" id="spell_check" name="spell_check" value="Check spelling"></p>
</form>
<div class="nav"><a href="%%b_list%%">Back to the inbox</a></div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
