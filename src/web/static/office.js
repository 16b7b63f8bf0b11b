// The web office's scripts (a placeholder until the pages bring their own).
"use strict";
