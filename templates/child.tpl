<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Child accounts - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Child accounts</h1>
%%include%%messages.inc%%
<p class="muted">You look after a child account's mail: mail to it from a sender on neither of its lists comes to you first, and you accept or reject that sender for the child.</p>
%%ifdef%%ch_is_parent%%
<h2 id="child_heading">Senders of %%child_edit%%</h2>
<form method="post" action="%%action%%" accept-charset="utf-8" id="child_lists">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="child_edit" value="%%child_edit%%">
<div class="columns">
<div class="field"><label for="ch_accept_from">Accepted senders, one address a line</label>
<textarea name="ch_accept_from" id="ch_accept_from" rows="6" cols="60">%%ch_accept_from%%</textarea></div>
<div class="field"><label for="ch_reject_from">Rejected senders, one address a line</label>
<textarea name="ch_reject_from" id="ch_reject_from" rows="6" cols="60">%%ch_reject_from%%</textarea></div>
</div>
<div class="tools">
<input type="submit" name="child_save" id="child_save" class="primary" value="Save the lists">
<input type="submit" name="child_release" id="child_release" value="Stop looking after %%child_edit%%">
</div>
</form>
%%endif%%
%%ifdef%%children%%
<h2>Your child accounts</h2>
<form method="post" action="%%action%%" id="child_choose">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="tools">
<label for="child_pick">Child account</label>
<select name="child_edit" id="child_pick"><option>%%child_pick%%</option></select>
<input type="submit" name="child_load" id="child_show_one" value="Show its senders">
</div>
</form>
%%endif%%
%%ifdef%%parent%%<p class="info" id="own_parent">Your own mail is looked after by %%parent%%: you cannot look after other accounts.</p>
%%else%%<h2>Look after another account</h2>
<form method="post" action="%%action%%" id="child_add" class="narrow">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="field"><label for="child_edit">User name of the account</label>
<input type="text" name="child_edit" id="child_edit" autocomplete="off" autocapitalize="none" spellcheck="false" required></div>
<div class="field"><label for="child_pass">Its password</label>
<input type="password" name="child_pass" id="child_pass" autocomplete="off" required></div>
<div class="tools"><input type="submit" name="child_load" id="child_load" value="Become its parent"></div>
</form>%%endif%%
<p class="links"><a id="options_link" href="%%b_action%%?cmd=config&amp;utoken=%%utoken%%">Back to the options</a></p>
</main>
%%include%%foot.inc%%
</body>
</html>
