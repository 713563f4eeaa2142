<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Address books - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Address books</h1>
%%include%%messages.inc%%
%%ifdef%%msg%%<p class="info" id="msg" role="status">%%msg%%</p>%%endif%%
%%ifdef%%abook_names%%<form method="post" action="%%action%%" accept-charset="utf-8" id="books">
<input type="hidden" name="utoken" value="%%utoken%%">
<div class="tools">
<label for="open_name">Book</label>
<select id="open_name" name="abook_edit">%%abook_names%%</select>
<input type="submit" name="edit_abook" id="edit_abook" value="Open">
<input type="submit" name="del_abook" id="del_abook" value="Delete">
</div>
</form>%%else%%<p id="no_books">You have no address books yet. Give the first one a name below and save it.</p>%%endif%%
<form method="post" action="%%action%%" accept-charset="utf-8" id="pick">
<input type="hidden" name="cmd" value="pick_set">
<input type="hidden" name="page" value="pick">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<h2 id="book_heading">%%ifdef%%abook_edit%%Book %%abook_edit%%%%else%%New book%%endif%%</h2>
<div class="field narrow"><label for="abook_edit">Name</label>
<input type="text" id="abook_edit" name="abook_edit" maxlength="100" value="%%abook_edit%%" aria-describedby="name_hint">
<span class="muted" id="name_hint">Letters, digits, @, % and -. Saving under another name keeps a copy under that name. A book whose name begins with public_ can be read by other users.</span></div>
<div class="field"><label for="abook">Entries</label>
<textarea id="abook" name="abook" rows="12" cols="60" aria-describedby="abook_hint">%%abook%%</textarea>
<span class="muted" id="abook_hint">One entry a line: a nickname, "=", and one address or several separated by commas; or an address alone.</span></div>
<div class="field narrow"><label for="abook_only">Books offered when you write a message</label>
<select id="abook_only" name="abook_only">%%ifdef%%addr_books%%%%addr_books%%</option>%%endif%%<option value=""%%ifndef%%abook_only%% selected%%endif%%>All my books</option></select></div>
<div class="field"><label for="gaddr_books">Group books of other users</label>
<input type="text" id="gaddr_books" name="gaddr_books" value="%%gaddr_books%%" aria-describedby="gaddr_hint">
<span class="muted" id="gaddr_hint">The user and the book, as user@host/book, separated by commas.</span></div>
<fieldset>
<legend>Recent addresses</legend>
<div class="field"><label for="toedit">Addresses, one a line</label>
<textarea id="toedit" name="toedit" rows="8" cols="60">%%toedit%%</textarea></div>
<label class="check"><input type="checkbox" id="autoadd" name="autoadd" %%autoadd%%> Remember the addresses I write to</label>
<label class="check"><input type="checkbox" id="autoadda" name="autoadda" %%autoadda%%> Also add them to an address book</label>
%%ifdef%%addr_booksa%%<div class="field narrow"><label for="add_book">The book they go to</label>
<select id="add_book" name="add_book">%%addr_booksa%%</option></select></div>%%endif%%
</fieldset>
<p><input type="submit" id="save" class="primary" value="Save"></p>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
