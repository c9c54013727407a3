// Desktop bridge page script, run in the main frame of every window after the page globals.
// The speech bridge and the scope guard come with the speech and window commands.
