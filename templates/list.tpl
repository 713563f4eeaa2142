<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%folder%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<h1 id="folder">%%folder%%</h1>
<p class="muted" id="counts">%%nitems%% messages, %%tunread%% unread%%ifnequal%%pages%%0%%, page %%page_num%% of %%pages%%%%endif%%</p>
<form method="post" action="%%action%%" id="list">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="upto" value="%%upto%%">
<table class="msgs" id="msgs">
<thead><tr><th></th><th>From</th><th>Subject</th><th>Date</th><th class="num">Size</th></tr></thead>
<tbody>
%%begin_list%%
<tr class="r%%h_isread%%" id="row_%%item%%"><td><input type="checkbox" name="sel_%%item%%" aria-label="Select"></td>
<td class="from" title="%%h_from%%">%%h_from_trim%%</td>
<td class="subj"><a href="%%b_item%%">%%h_subject_60%%</a></td>
<td class="date">%%h_date_day%% %%h_date_t24%%</td>
<td class="num">%%h_kbytes%% KB</td></tr>
%%end_list%%
</tbody>
</table>
<div class="paging">
%%ifdef%%b_list_prev%%<a id="newer" href="%%b_list_prev%%">Previous page</a>%%endif%%
%%ifdef%%b_list_next%%<a id="older" href="%%b_list_next%%">Next page</a>%%endif%%
</div>
<div class="tools">
<label for="dstfld">Folder</label>
<select name="dstfld" id="dstfld">%%dfldlist%%</option></select>
<input type="submit" name="movesel" id="movesel" value="Move">
<input type="submit" name="copysel" id="copysel" value="Copy">
<input type="submit" name="delsel" id="delsel" value="Delete">
<input type="submit" name="forward" id="forwardsel" value="Forward">
</div>
<div class="tools">
<label for="page_size">Messages a page</label>
<input type="number" name="page_size" id="page_size" value="%%page_size%%" min="1" max="9998" size="4">
<input type="submit" name="list" id="show" value="Show">
</div>
</form>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
