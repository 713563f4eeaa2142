<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Folders - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<h1>Folders</h1>
<form method="post" action="%%action%%" id="folders">
<input type="hidden" name="utoken" value="%%utoken%%">
<table class="flds" id="flds">
<thead><tr><th>Folder</th><th class="num">Messages</th><th class="num">Unread</th><th class="num wide">Size</th><th>New name</th></tr></thead>
<tbody>
%%begin_flist%%<tr id="fld_%%f_id%%"><td><a href="%%f_href%%">%%f_name%%</a></td><td class="num">%%f_msgs%%</td><td class="num">%%f_unread%%</td><td class="num wide">%%f_size%% KB</td><td>%%f_newname%% %%f_rename%%</td></tr>%%end_flist%%
</tbody>
<tfoot><tr><th>All folders</th><th class="num" id="f_tmsgs">%%f_tmsgs%%</th><th class="num">%%f_tunread%%</th><th class="num wide">%%f_tsize%% KB</th><th></th></tr></tfoot>
</table>
</form>
<h2>New folder</h2>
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
<select name="dstfld" id="del_fld" aria-label="Folder">%%fldlist%%</option></select>
<input type="submit" name="fld_delete" id="fld_delete" value="Delete">
</div>
</form>
<div class="nav"><a id="empty_trash" href="%%b_action%%?cmd=show&amp;page=trash&amp;utoken=%%utoken%%">Empty the trash</a></div>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
