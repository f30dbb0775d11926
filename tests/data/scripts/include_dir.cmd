include sub/part.cmd
include other.cmd
