<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Forward - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<h1 id="title">Forward %%ifequal%%nfwd%%1%%a message%%else%%%%nfwd%% messages%%endif%%</h1>
%%ifdef%%h_subject_raw%%<p id="fwd_subject">%%h_subject_raw%%</p>%%endif%%
<form method="post" action="%%action%%" id="fwdform">
<input type="hidden" name="cmd" value="doforward">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="fwd_list" value="%%fwd_list%%">
<p><label for="to">To</label><br><input type="text" name="to" id="to" size="40" autocomplete="email"></p>
<p><label for="cc">Cc</label><br><input type="text" name="cc" id="cc" size="40"></p>
<p><label for="bcc">Bcc</label><br><input type="text" name="bcc" id="bcc" size="40"></p>
<p><label for="subject">Subject</label><br><input type="text" name="subject" id="subject" size="40" value="(Fwd: From message)"></p>
<p><label for="fwd_note">Note</label><br><textarea name="fwd_note" id="fwd_note" rows="5" cols="40"></textarea></p>
<div class="tools">
<label><input type="checkbox" name="v_myfrom" id="v_myfrom"> Forward as if from me</label>
<label><input type="checkbox" name="send_autocc" id="send_autocc" %%send_autocc%%> Send me a copy</label>
<label><input type="checkbox" name="action_senddel" id="action_senddel"> Delete after forwarding</label>
</div>
<p><input type="submit" name="dofwd" id="dofwd" value="Forward"></p>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
