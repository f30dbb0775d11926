set other_seen yes
