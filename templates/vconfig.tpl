<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Varrow settings - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<a class="skip" href="#main">Skip to the content</a>
%%include%%nav.inc%%
<main id="main">
<h1>Varrow settings</h1>
%%include%%messages.inc%%
<p>Introductions are offered for <strong id="v_reply">%%dflt_reply%%</strong>%%ifdef%%real_name%% (%%real_name%%)%%endif%%.</p>
<dl class="head" id="counters">
<dt>Last check</dt><dd id="v_last_check">%%ifdef%%v_last_check%%%%v_last_check%%%%else%%not yet%%endif%%</dd>
<dt>On hold</dt><dd id="v_current_held">%%v_current_held%%</dd>
<dt>Hostile messages removed</dt><dd id="v_hostiles_removed">%%v_hostiles_removed%%</dd>
<dt>Introductions sent</dt><dd id="v_intros_sent">%%v_intros_sent%%</dd>
</dl>
<form method="post" action="%%action%%" accept-charset="utf-8" id="vconf">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="hidden" name="must_lock" value="1">
<fieldset>
<legend>Periods</legend>
<div class="columns">
<div class="field"><label for="v_report_days">Days between reports</label>
<input type="number" min="0" max="100000" id="v_report_days" name="v_report_days" value="%%v_report_days%%"></div>
<div class="field"><label for="v_hold_days">Days a message stays on hold</label>
<input type="number" min="0" max="100000" id="v_hold_days" name="v_hold_days" value="%%v_hold_days%%"></div>
<div class="field"><label for="v_check_mins">Minutes between checks</label>
<input type="number" min="0" max="100000" id="v_check_mins" name="v_check_mins" value="%%v_check_mins%%"></div>
<div class="field"><label for="refresh">Refresh the message list every so many seconds (0: never)</label>
<input type="number" min="0" max="100000" id="refresh" name="refresh" value="%%refresh%%"></div>
</div>
</fieldset>
<fieldset>
<legend>Lists, one entry a line</legend>
<div class="columns">
<div class="field"><label for="v_offer">Introduction offers</label>
<textarea id="v_offer" name="v_offer" rows="4" cols="60">%%v_offer%%</textarea></div>
<div class="field"><label for="v_friends">Friends</label>
<textarea id="v_friends" name="v_friends" rows="6" cols="60">%%v_friends%%</textarea></div>
<div class="field"><label for="v_wild_friends">Friends by pattern</label>
<textarea id="v_wild_friends" name="v_wild_friends" rows="4" cols="60">%%v_wild_friends%%</textarea></div>
<div class="field"><label for="v_hostile">Hostile senders</label>
<textarea id="v_hostile" name="v_hostile" rows="6" cols="60">%%v_hostile%%</textarea></div>
<div class="field"><label for="v_wild_hostile">Hostile senders by pattern</label>
<textarea id="v_wild_hostile" name="v_wild_hostile" rows="4" cols="60">%%v_wild_hostile%%</textarea></div>
</div>
</fieldset>
<div class="tools">
<input type="submit" name="savevconf" id="savevconf" class="primary" value="Save">
<input type="submit" name="dfltvconf" id="dfltvconf" value="Back to the site's defaults">
</div>
</form>
</main>
%%include%%foot.inc%%
</body>
</html>
