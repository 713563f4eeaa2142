<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Forward %%ifequal%%nfwd%%1%%a message%%else%%%%nfwd%% messages%%endif%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1 id="title">Forward %%ifequal%%nfwd%%1%%a message%%else%%%%nfwd%% messages%%endif%%</h1>
%%include%%messages.inc%%
%%ifdef%%h_subject_raw%%<p id="fwd_subject">%%h_subject_raw%%</p>%%endif%%
<form method="post" action="%%action%%" id="fwdform">
<input type="hidden" name="cmd" value="doforward">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="fwd_list" value="%%fwd_list%%">
<div class="field"><label for="to">To</label>
<input type="text" inputmode="email" name="to" id="to" autocomplete="email" aria-describedby="to_hint" autofocus>
<span class="muted" id="to_hint">Several addresses are separated by commas; a nickname of your address books stands for its addresses.</span></div>
<div class="field"><label for="tolist">Or pick a recipient</label>
<select id="tolist" name="tolist">%%tolist%%</option></select></div>
<div class="field"><label for="cc">Cc</label><input type="text" inputmode="email" name="cc" id="cc" autocomplete="email"></div>
<div class="field"><label for="bcc">Bcc</label><input type="text" inputmode="email" name="bcc" id="bcc" autocomplete="email"></div>
<div class="field"><label for="subject">Subject</label><input type="text" name="subject" id="subject" value="(Fwd: From message)"></div>
<div class="field"><label for="fwd_note">Note</label><textarea name="fwd_note" id="fwd_note" rows="5" cols="40"></textarea></div>
<label class="check"><input type="checkbox" name="v_myfrom" id="v_myfrom"> Forward as if from me</label>
<label class="check"><input type="checkbox" name="send_autocc" id="send_autocc" %%send_autocc%%> Send me a copy</label>
<label class="check"><input type="checkbox" name="action_senddel" id="action_senddel"> Delete after forwarding</label>
<p><input type="submit" name="dofwd" id="dofwd" class="primary" value="Forward"></p>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
