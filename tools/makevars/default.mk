# R's own flags: nothing is added.
