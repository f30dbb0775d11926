# counted loop, list loop and a pass that ends early
for {set i 0} {$i < 3} {set i $i + 1}
print 0 {i=%s\n} $i
endfor
foreach v {a b c}
print 0 {v=%s\n} $v
endforeach
print 0 {between\n}
foreach w {x y}
print 0 {w=%s\n} $w
continue
print 0 {after continue %s\n} $w
endforeach
print 0 {not reached: the terminator above ends the file\n}
