<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Done - %%product%%</title>
%%include%%style.inc%%
</head>
<body>
<div class="page">
%%include%%nav.inc%%
<p class="info" id="msg">%%msg%%</p>
<div class="foot">%%copyright%%</div>
</div>
</body>
</html>
