<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Folders - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Folders</h1>
%%include%%messages.inc%%
<form method="post" action="%%action%%" id="folders">
<input type="hidden" name="utoken" value="%%utoken%%">
<table class="flds" id="flds">
<caption class="vh">Your folders</caption>
<thead><tr><th scope="col">Folder</th><th scope="col" class="num">Messages</th><th scope="col" class="num">Unread</th><th scope="col" class="num">Size</th><th scope="col">New name</th></tr></thead>
<tbody>
%%begin_flist%%<tr id="fld_%%f_id%%"><td><a href="%%f_href%%">%%f_name%%</a></td><td class="num">%%f_msgs%%<span class="vh"> messages</span></td><td class="num">%%f_unread%%<span class="vh"> unread</span></td><td class="num">%%f_size%% KB</td><td>%%f_newname%% %%f_rename%%</td></tr>%%end_flist%%
</tbody>
<tfoot><tr><th scope="row">All folders</th><td class="num" id="f_tmsgs">%%f_tmsgs%%<span class="vh"> messages</span></td><td class="num">%%f_tunread%%<span class="vh"> unread</span></td><td class="num">%%f_tsize%% KB</td><td></td></tr></tfoot>
</table>
</form>
<h2 id="create_heading">New folder</h2>
<form method="post" action="%%action%%" id="create">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="tools">
<label for="newname">Name</label>
<input type="text" name="newname" id="newname" maxlength="200" size="16">
<input type="submit" name="fld_create" id="fld_create" value="Create">
</div>
</form>
<h2>Delete an empty folder</h2>
<form method="post" action="%%action%%" id="delete">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="tools">
<label for="del_fld">Folder</label>
<select name="dstfld" id="del_fld">%%fldlist%%</option></select>
<input type="submit" name="fld_delete" id="fld_delete" value="Delete">
</div>
</form>
<h2>Trash</h2>
<p class="links"><a id="empty_trash" href="%%b_action%%?cmd=show&amp;page=trash&amp;utoken=%%utoken%%">Empty the trash</a></p>
</main>
%%include%%foot.inc%%
</body>
</html>
