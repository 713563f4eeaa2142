<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%%ifequal%%fld%%0%%Inbox%%else%%%%folder%%%%endif%%%%ifnequal%%page_num%%1%%, page %%page_num%%%%endif%% - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1 id="folder">%%ifequal%%fld%%0%%Inbox%%else%%%%folder%%%%endif%%</h1>
%%include%%messages.inc%%
<p class="muted" id="counts">%%nitems%% messages, %%tunread%% unread%%ifnequal%%pages%%0%%, page %%page_num%% of %%pages%%%%endif%%</p>
<form method="post" action="%%action%%" id="sort">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="saveconfig" value="1">
%%ifdef%%nosortpick%%<input type="hidden" name="nosortpick" value="on">%%endif%%
%%ifdef%%nosortaddr%%<input type="hidden" name="nosortaddr" value="on">%%endif%%
%%ifdef%%popall%%<input type="hidden" name="popall" value="on">%%endif%%
%%ifdef%%wysiwyg%%<input type="hidden" name="wysiwyg" value="on">%%endif%%
</form>
<form method="post" action="%%action%%" id="list">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="fld" value="%%fld%%">
<input type="hidden" name="upto" value="%%upto%%">
<table class="msgs" id="msgs">
<caption class="vh">Messages in %%ifequal%%fld%%0%%Inbox%%else%%%%folder%%%%endif%%</caption>
<thead><tr>
<th scope="col" class="sel"><span class="vh">Select</span></th>
<th scope="col" class="mark"><span class="vh">Unread or attachment</span></th>
<th scope="col"%%ifequal%%sort_on%%from:%% aria-sort="ascending"%%endif%%%%ifequal%%sort_on%%-from:%% aria-sort="descending"%%endif%%><button type="submit" form="sort" name="sort_on" id="sort_from" value="%%ifequal%%sort_on%%from:%%-from:%%else%%from:%%endif%%">From</button></th>
<th scope="col"%%ifequal%%sort_on%%subject:%% aria-sort="ascending"%%endif%%%%ifequal%%sort_on%%-subject:%% aria-sort="descending"%%endif%%><button type="submit" form="sort" name="sort_on" id="sort_subject" value="%%ifequal%%sort_on%%subject:%%-subject:%%else%%subject:%%endif%%">Subject</button></th>
<th scope="col"%%ifequal%%sort_on%%datetime%% aria-sort="ascending"%%endif%%%%ifequal%%sort_on%%-datetime%% aria-sort="descending"%%endif%%><button type="submit" form="sort" name="sort_on" id="sort_date" value="%%ifequal%%sort_on%%-datetime%%datetime%%else%%-datetime%%endif%%">Date</button></th>
<th scope="col" class="num"%%ifequal%%sort_on%%bytes:%% aria-sort="ascending"%%endif%%%%ifequal%%sort_on%%-bytes:%% aria-sort="descending"%%endif%%><button type="submit" form="sort" name="sort_on" id="sort_size" value="%%ifequal%%sort_on%%-bytes:%%bytes:%%else%%-bytes:%%endif%%">Size</button></th>
</tr></thead>
<tbody>
%%begin_list%%
<tr class="r%%h_isread%%" id="row_%%item%%">
<td class="sel"><input type="checkbox" name="sel_%%item%%" id="sel_%%item%%" aria-label="Select: %%h_subject%%"></td>
<td class="mark u%%h_isread%% a%%h_isattached%%"><span class="vh">%%h_unread%% %%h_attached%%</span></td>
<td class="from" title="%%h_from%%">%%h_from_trim%%</td>
<td class="subj"><a href="%%b_item%%">%%h_subject_60%%</a></td>
<td class="date"><time datetime="%%h_datetime%%" title="%%h_date%%">%%h_date_trim%%</time></td>
<td class="num">%%h_size%%</td></tr>
%%end_list%%
</tbody>
</table>
<nav class="paging" aria-label="Pages">
%%ifdef%%b_list_prev%%<a id="newer" href="%%b_list_prev%%">Previous page</a>%%endif%%
%%ifdef%%b_list_next%%<a id="older" href="%%b_list_next%%">Next page</a>%%endif%%
</nav>
<div class="tools">
<label for="page_size">Messages a page</label>
<input type="number" name="page_size" id="page_size" value="%%page_size%%" min="1" max="9998">
<input type="submit" name="list" id="show" value="Show">
</div>
<fieldset>
<legend>With the selected messages</legend>
<div class="tools">
<label for="dstfld">Folder</label>
<select name="dstfld" id="dstfld">%%dfldlist%%</option></select>
<input type="submit" name="movesel" id="movesel" value="Move">
<input type="submit" name="copysel" id="copysel" value="Copy">
<input type="submit" name="delsel" id="delsel" value="Delete">
<input type="submit" name="forward" id="forwardsel" value="Forward">
</div>
</fieldset>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
