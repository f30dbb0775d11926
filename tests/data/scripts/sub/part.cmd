set part_seen yes
