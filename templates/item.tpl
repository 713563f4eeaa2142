<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%h_subject_raw%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<nav class="links" aria-label="Messages">
<a id="back" href="%%b_action%%?cmd=list&amp;fld=%%fld%%&amp;utoken=%%utoken%%">Back to %%ifequal%%fld%%0%%Inbox%%else%%%%folder%%%%endif%%</a>
%%ifdef%%b_prev%%<a id="prev" href="%%b_prev%%&amp;fld=%%fld%%">Previous</a>%%endif%%
%%ifdef%%b_next%%<a id="next" href="%%b_next%%&amp;fld=%%fld%%">Next</a>%%endif%%
</nav>
<h1 id="subject">%%h_subject_raw%%</h1>
%%include%%messages.inc%%
%%ifdef%%msg%%<p class="info" id="msg" role="status">%%msg%%</p>%%endif%%
<dl class="head" id="headers">
<dt>From</dt><dd id="h_from">%%h_from%%</dd>
%%ifdef%%h_to%%<dt>To</dt><dd id="h_to">%%h_to%%</dd>%%endif%%
%%ifdef%%h_cc%%<dt>Cc</dt><dd id="h_cc">%%h_cc%%</dd>%%endif%%
<dt>Date</dt><dd id="h_date">%%h_date%%</dd>
%%ifnequal%%h_pri%%Normal%%<dt>Priority</dt><dd>%%h_pri%%</dd>%%endif%%
</dl>
<p class="links">
<a id="reply" href="%%b_reply%%">Reply</a>
<a id="replyall" href="%%b_replyall%%">Reply to all</a>
<a id="forward" href="%%b_forward%%">Forward</a>
<a id="forward_edit" href="%%b_forward_edit%%">Forward with changes</a>
<a id="raw" href="%%b_action%%?cmd=raw&amp;item=%%item%%&amp;fld=%%fld%%&amp;utoken=%%utoken%%">Source</a>
</p>
%%ifdef%%attachments%%<p class="attachments" id="attachments"><span class="label">Attachments:</span> %%attachments%%</p>%%endif%%
<div class="body" id="body">
%%show_item%%
</div>
%%ifdef%%remote_blocked%%<p class="info" id="remote">%%remote_blocked%% remote image(s) of this message were not loaded.
<a id="show_remote" href="%%b_action%%?cmd=item&amp;item=%%item%%&amp;fld=%%fld%%&amp;utoken=%%utoken%%&amp;v_exec=on">Load them</a></p>%%endif%%
<form method="post" action="%%action%%" id="actions">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="item" value="%%item%%">
<div class="tools">
<input type="submit" name="delitem" id="delitem" value="Delete">
<label for="dstfld">Folder</label>
<select name="dstfld" id="dstfld">%%dfldlist%%</option></select>
<input type="submit" name="moveto" id="moveto" value="Move">
</div>
<div class="tools">
<input type="hidden" name="h_from" value="%%h_from%%">
<input type="submit" name="addfrom" id="addfrom" value="Remember the sender">
<input type="submit" name="addfroma" id="addfroma" value="Add the sender to my address book">
<input type="submit" name="reject" id="reject" value="Reject the sender">
</div>
%%ifdef%%b_child_accept%%<fieldset id="child_choice">
<legend>This message came through a child account</legend>
<div class="tools">
<input type="submit" name="child_accept" id="child_accept" value="Accept the sender for the child">
<input type="submit" name="child_reject" id="child_reject" value="Reject the sender for the child">
</div>
</fieldset>%%endif%%
<fieldset>
<legend>View</legend>
<label class="check"><input type="checkbox" name="v_headers" %%v_headers%%> All headers</label>
<label class="check"><input type="checkbox" name="v_inline" %%v_inline%%> Attachments inline</label>
<label class="check"><input type="checkbox" name="v_asis" %%v_asis%%> HTML as sent</label>
<label class="check"><input type="checkbox" name="v_font" %%v_font%%> Fixed font</label>
<label class="check"><input type="checkbox" name="v_exec" %%v_exec%%> Remote images</label>
<input type="submit" name="setview" id="setview" value="Set view">
</fieldset>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
