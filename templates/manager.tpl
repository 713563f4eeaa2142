<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Manager - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%set%%nav_public%%true%%
%%include%%nav.inc%%
<main id="main">
<h1>Manager</h1>
%%include%%messages.inc%%
%%ifdef%%manager_ip_open%%<p class="info" id="ip_open">Every client address may try the manager password here: no <code>manager_ip</code> limits this page.</p>%%endif%%
%%ifdef%%results%%<h2>Results</h2>
<table class="narrow" id="results">
<caption class="vh">What the last action did</caption>
<tbody>
<tr><th scope="row">Users the change reached</th><td class="num" id="r_matches">%%nmatches%%</td></tr>
<tr><th scope="row">Lines replaced or removed</th><td class="num" id="r_modified">%%nmodified%%</td></tr>
<tr><th scope="row">Lines added</th><td class="num" id="r_added">%%nadded%%</td></tr>
<tr><th scope="row">Accounts deleted by the purge</th><td class="num" id="r_killed">%%nkilled%%</td></tr>
<tr><th scope="row">Users passed over while in use</th><td class="num" id="r_skipped">%%nskipped%%</td></tr>
<tr><th scope="row">Messages fetched by the users purged</th><td class="num" id="r_served">%%msgs_served%%</td></tr>
<tr><th scope="row">Bytes they use</th><td class="num" id="r_diskuse">%%msgs_diskuse%%</td></tr>
</tbody>
</table>
%%endif%%
<p class="muted" id="state">%%ifdef%%last_purge%%Last purge: %%last_purge%%.%%else%%No purge has run yet.%%endif%% Settings files changed by the last change over all users: %%nusers%%.</p>
<form method="post" action="%%action%%" id="manager">
<input type="hidden" name="cmd" value="domanager">
<input type="hidden" name="tcode" value="%%tcode%%">
<fieldset>
<legend>Change a setting of many users</legend>
<div class="columns">
<div class="field"><label for="uwild">Users (a wildcard: <code>*</code> any text, <code>?</code> one character)</label>
<input type="text" id="uwild" name="uwild" value="%%uwild%%" maxlength="500" spellcheck="false"></div>
<div class="field"><label for="uset">Setting</label>
<input type="text" id="uset" name="uset" value="%%uset%%" maxlength="100" spellcheck="false"></div>
<div class="field"><label for="uval">Value <span class="muted">(empty removes the setting)</span></label>
<input type="text" id="uval" name="uval" value="%%uval%%" maxlength="500" spellcheck="false"></div>
</div>
<label class="check"><input type="checkbox" id="uadd" name="uadd" %%uadd%%> Add it where a user has none</label>
<label class="check"><input type="checkbox" id="ub_only" name="ub_only" %%ub_only%%> Only where it has no value yet</label>
</fieldset>
<fieldset>
<legend>Purge</legend>
<label class="check"><input type="checkbox" id="upurge" name="upurge" %%upurge%%> Purge the users above: drop idle users' copies of mail still on the server</label>
<div class="field"><label for="ukill_days">and delete accounts unused for more days than <span class="muted">(0: none)</span></label>
<input type="number" id="ukill_days" name="ukill_days" value="%%ukill_days%%" min="0"></div>
</fieldset>
<fieldset>
<legend>Delete accounts</legend>
<div class="field"><label for="dwild">Accounts to delete: a wildcard, or <code>@</code> and the name of a list file in the work area (one user a line)</label>
<input type="text" id="dwild" name="dwild" maxlength="500" spellcheck="false"></div>
</fieldset>
<div class="columns">
<div class="field"><label for="muser">Your name <span class="muted">(for the log)</span></label>
<input type="text" id="muser" name="user" maxlength="100" autocomplete="off"></div>
<div class="field"><label for="mpass">Manager password <span class="muted">(with every action)</span></label>
<input type="password" id="mpass" name="pass" autocomplete="current-password" required></div>
</div>
<div class="tools">
<button type="submit" id="update" name="mcmd" value="update" class="primary">Change and purge</button>
<button type="submit" id="delete" name="mcmd" value="delete accounts">Delete the accounts</button>
</div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
