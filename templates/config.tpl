<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Options - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Options</h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="config">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="page" value="config">
<input type="hidden" name="saveconfig" value="1">

<h2>Mail accounts</h2>
<p class="muted">Mail is fetched from the account in use, or from every account. To remove an account, empty its user name.</p>
%%ifdef%%poplist%%<div class="field narrow"><label for="pop_cur">Account in use</label>
<select name="pop_cur" id="pop_cur">%%poplist%%</option></select></div>%%endif%%
<label class="check"><input type="checkbox" name="popall" id="popall" %%popall%%> Fetch from every account</label>
<div class="columns">
<fieldset id="account0">
<legend>Account 1: your login</legend>
<input type="hidden" name="pop_name0" value="%%pop_name0%%">
<p class="muted">%%pop_user0%% at %%pop_name0%%</p>
<div class="field narrow"><label for="pop_reply0">Reply address</label>
<input type="text" name="pop_reply0" id="pop_reply0" value="%%pop_reply0%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del0" id="pop_del0" %%pop_del0%%> Delete mail on the server once it is fetched</label>
</fieldset>
<fieldset id="account1">
<legend>Account 2</legend>
<div class="field narrow"><label for="pop_name1">POP3 host</label>
<input type="text" name="pop_name1" id="pop_name1" value="%%pop_name1%%" maxlength="511" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_port1">Port</label>
<input type="number" name="pop_port1" id="pop_port1" value="%%pop_port1%%" min="1" max="65535"></div>
<div class="field narrow"><label for="pop_user1">User name</label>
<input type="text" name="pop_user1" id="pop_user1" value="%%pop_user1%%" maxlength="511" autocomplete="off" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_pass1">Password</label>
<input type="password" name="pop_pass1" id="pop_pass1" value="%%ifdef%%pop_haspass1%%********%%endif%%" maxlength="230" autocomplete="new-password"></div>
<div class="field narrow"><label for="pop_reply1">Reply address</label>
<input type="text" name="pop_reply1" id="pop_reply1" value="%%pop_reply1%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del1" id="pop_del1" %%pop_del1%%> Delete mail on the server once it is fetched</label>
</fieldset>
<fieldset id="account2">
<legend>Account 3</legend>
<div class="field narrow"><label for="pop_name2">POP3 host</label>
<input type="text" name="pop_name2" id="pop_name2" value="%%pop_name2%%" maxlength="511" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_port2">Port</label>
<input type="number" name="pop_port2" id="pop_port2" value="%%pop_port2%%" min="1" max="65535"></div>
<div class="field narrow"><label for="pop_user2">User name</label>
<input type="text" name="pop_user2" id="pop_user2" value="%%pop_user2%%" maxlength="511" autocomplete="off" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_pass2">Password</label>
<input type="password" name="pop_pass2" id="pop_pass2" value="%%ifdef%%pop_haspass2%%********%%endif%%" maxlength="230" autocomplete="new-password"></div>
<div class="field narrow"><label for="pop_reply2">Reply address</label>
<input type="text" name="pop_reply2" id="pop_reply2" value="%%pop_reply2%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del2" id="pop_del2" %%pop_del2%%> Delete mail on the server once it is fetched</label>
</fieldset>
<fieldset id="account3">
<legend>Account 4</legend>
<div class="field narrow"><label for="pop_name3">POP3 host</label>
<input type="text" name="pop_name3" id="pop_name3" value="%%pop_name3%%" maxlength="511" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_port3">Port</label>
<input type="number" name="pop_port3" id="pop_port3" value="%%pop_port3%%" min="1" max="65535"></div>
<div class="field narrow"><label for="pop_user3">User name</label>
<input type="text" name="pop_user3" id="pop_user3" value="%%pop_user3%%" maxlength="511" autocomplete="off" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_pass3">Password</label>
<input type="password" name="pop_pass3" id="pop_pass3" value="%%ifdef%%pop_haspass3%%********%%endif%%" maxlength="230" autocomplete="new-password"></div>
<div class="field narrow"><label for="pop_reply3">Reply address</label>
<input type="text" name="pop_reply3" id="pop_reply3" value="%%pop_reply3%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del3" id="pop_del3" %%pop_del3%%> Delete mail on the server once it is fetched</label>
</fieldset>
<fieldset id="account4">
<legend>Account 5</legend>
<div class="field narrow"><label for="pop_name4">POP3 host</label>
<input type="text" name="pop_name4" id="pop_name4" value="%%pop_name4%%" maxlength="511" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_port4">Port</label>
<input type="number" name="pop_port4" id="pop_port4" value="%%pop_port4%%" min="1" max="65535"></div>
<div class="field narrow"><label for="pop_user4">User name</label>
<input type="text" name="pop_user4" id="pop_user4" value="%%pop_user4%%" maxlength="511" autocomplete="off" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_pass4">Password</label>
<input type="password" name="pop_pass4" id="pop_pass4" value="%%ifdef%%pop_haspass4%%********%%endif%%" maxlength="230" autocomplete="new-password"></div>
<div class="field narrow"><label for="pop_reply4">Reply address</label>
<input type="text" name="pop_reply4" id="pop_reply4" value="%%pop_reply4%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del4" id="pop_del4" %%pop_del4%%> Delete mail on the server once it is fetched</label>
</fieldset>
<fieldset id="account5">
<legend>Account 6</legend>
<div class="field narrow"><label for="pop_name5">POP3 host</label>
<input type="text" name="pop_name5" id="pop_name5" value="%%pop_name5%%" maxlength="511" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_port5">Port</label>
<input type="number" name="pop_port5" id="pop_port5" value="%%pop_port5%%" min="1" max="65535"></div>
<div class="field narrow"><label for="pop_user5">User name</label>
<input type="text" name="pop_user5" id="pop_user5" value="%%pop_user5%%" maxlength="511" autocomplete="off" autocapitalize="none" spellcheck="false"></div>
<div class="field narrow"><label for="pop_pass5">Password</label>
<input type="password" name="pop_pass5" id="pop_pass5" value="%%ifdef%%pop_haspass5%%********%%endif%%" maxlength="230" autocomplete="new-password"></div>
<div class="field narrow"><label for="pop_reply5">Reply address</label>
<input type="text" name="pop_reply5" id="pop_reply5" value="%%pop_reply5%%" maxlength="511"></div>
<label class="check"><input type="checkbox" name="pop_del5" id="pop_del5" %%pop_del5%%> Delete mail on the server once it is fetched</label>
</fieldset>
</div>

<h2>Senders</h2>
%%ifdef%%parent%%<p class="info" id="child_note">Your senders are kept by your parent account, %%parent%%.</p>
%%else%%<p class="muted">One address a line; a pattern such as *@example.org takes a whole domain. Mail from a rejected sender is deleted on the server; once the accepted list holds a sender, mail from anyone else is deleted too.</p>
<div class="columns">
%%ifdef%%accept_from_long%%<p class="info">The accepted list has %%accept_from_long%% entries, too many to edit here.</p>
%%else%%<div class="field"><label for="accept_from">Accepted senders</label>
<textarea name="accept_from" id="accept_from" rows="6" cols="60">%%accept_from%%</textarea></div>%%endif%%
%%ifdef%%reject_from_long%%<p class="info">The rejected list has %%reject_from_long%% entries, too many to edit here.</p>
%%else%%<div class="field"><label for="reject_from">Rejected senders</label>
<textarea name="reject_from" id="reject_from" rows="6" cols="60">%%reject_from%%</textarea></div>%%endif%%
</div>
<p class="links"><a id="child_link" href="%%b_action%%?cmd=child_show&amp;utoken=%%utoken%%">Child accounts</a></p>
%%endif%%

<h2>Your name and address</h2>
%%ifdef%%noedit_real_name%%<p id="real_name_fixed">Real name: %%real_name%%</p>
%%else%%<div class="field narrow"><label for="real_name">Real name</label>
<input type="text" name="real_name" id="real_name" value="%%real_name%%" maxlength="%%real_name_max%%"></div>%%endif%%
%%ifdef%%noedit_reply_to%%<p id="reply_fixed">Reply address: %%dflt_reply%%</p>
%%else%%<div class="field narrow"><label for="dflt_reply">Reply address</label>
<input type="text" name="dflt_reply" id="dflt_reply" value="%%dflt_reply%%" maxlength="%%reply_max%%"></div>%%endif%%
<div class="field"><label for="sig">Signature (at most %%sig_max%% characters)</label>
<textarea name="sig" id="sig" rows="5" cols="60" maxlength="%%sig_max%%">%%sig%%</textarea></div>

<h2>Message list</h2>
<div class="field narrow"><label for="page_size">Messages a page</label>
<input type="number" name="page_size" id="page_size" value="%%page_size%%" min="1" max="9998"></div>
<div class="field narrow"><label for="wml_page_size">Messages a page on a WAP telephone</label>
<input type="number" name="wml_page_size" id="wml_page_size" value="%%wml_page_size%%" min="1" max="9998"></div>
<div class="field narrow"><label for="sort_on">Order</label>
<select name="sort_on" id="sort_on">
<option value="arrival">As they arrived</option>
<option value="-datetime" %%-datetimeselected%%>Date, newest first</option>
<option value="datetime" %%datetimeselected%%>Date, oldest first</option>
<option value="from:" %%from:selected%%>Sender, A to Z</option>
<option value="-from:" %%-from:selected%%>Sender, Z to A</option>
<option value="subject:" %%subject:selected%%>Subject, A to Z</option>
<option value="-subject:" %%-subject:selected%%>Subject, Z to A</option>
<option value="-bytes:" %%-bytes:selected%%>Size, largest first</option>
<option value="bytes:" %%bytes:selected%%>Size, smallest first</option>
</select></div>
<div class="field narrow"><label for="refresh">Check for new mail every so many seconds (0: never; at least %%fetch_min%%)</label>
<input type="number" name="refresh" id="refresh" value="%%refresh%%" min="0"></div>
<label class="check"><input type="checkbox" name="nosortpick" id="nosortpick" %%nosortpick%%> Keep the address pick list in the order it was made</label>
<label class="check"><input type="checkbox" name="nosortaddr" id="nosortaddr" %%nosortaddr%%> Keep address books in the order they were made</label>
<label class="check"><input type="checkbox" name="wysiwyg" id="wysiwyg" %%wysiwyg%%> Write messages in the formatted editor</label>
%%ifdef%%tpl_sets%%<div class="field narrow"><label for="tpl_set">Page set</label>
<select name="tpl_set" id="tpl_set">%%tpl_sets%%</select></div>%%endif%%

<h2>Downloads</h2>
<div class="field narrow"><label for="max_download_kbytes">Kilobytes to fetch at a time</label>
<input type="number" name="max_download_kbytes" id="max_download_kbytes" value="%%max_download_kbytes%%" min="1"></div>
<div class="field narrow"><label for="max_download_msgs">Messages to fetch at a time</label>
<input type="number" name="max_download_msgs" id="max_download_msgs" value="%%max_download_msgs%%" min="1"></div>

<h2>Logging in</h2>
<label class="check"><input type="checkbox" name="setcookie" id="setcookie" %%cookie_set%%> Keep me logged in on this computer</label>
<input type="hidden" name="setcookie" value="">

<h2>Filter rules</h2>
<p class="muted">Each new message of the inbox is tested against the rules in turn. A rule whose text is empty takes every message; choose (No Rule) to remove a rule.</p>
%%begin_rules%%
<fieldset class="rule" id="rule%%n%%"><legend>Rule %%n%%</legend><div class="tools">
<label>When <select name="r_header%%n%%">%%r_headers%%</option></select></label>
<label>contains <input type="text" name="r_contains%%n%%" value="%%r_contains%%" maxlength="511"></label>
<label class="check"><input type="checkbox" name="r_iscase%%n%%" %%r_iscase%%> Same letter case</label>
<label>then <select name="r_action%%n%%">%%r_actions%%</option></select></label>
<label>forward to <input type="text" name="r_addr%%n%%" value="%%r_addr%%" maxlength="511"></label>
<label>or the folder <select name="r_dstfld%%n%%">%%r_folders%%</option></select></label>
</div></fieldset>
%%end_rules%%

<div class="tools"><input type="submit" name="saveconfig" id="saveconfig" class="primary" value="Save"></div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
