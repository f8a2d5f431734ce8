# One Levmon interval message (JSON) to one line of InfluxDB line protocol:
# measurement "levmon", tag node, the levels and energy sums as fields, the
# interval's start as the time in nanoseconds. A message delivered twice
# (QoS 1 after a lost acknowledgement) writes the same point twice, which
# InfluxDB keeps once.
def field($k; $v): if $v == null then empty else "\($k)=\($v)" end;
def bool($v): if $v then "true" else "false" end;
(.start[0:19] + "Z" | fromdateiso8601) as $s
| (.start[20:23] | tonumber) as $ms
| [ field("seq"; "\(.seq)i"),
    field("duration_s"; .duration_s),
    field("laeq_db"; .laeq_db), field("lceq_db"; .lceq_db), field("lzeq_db"; .lzeq_db),
    field("lafmax_db"; .lafmax_db), field("lafmin_db"; .lafmin_db), field("lcpeak_db"; .lcpeak_db),
    (.ln_db | to_entries[] | field("\(.key)_db"; .value)),
    (.octave_leq_db | to_entries[] | field("leq_\(.key)hz_db"; .value)),
    field("energy_a"; .energy.a), field("energy_c"; .energy.c), field("energy_z"; .energy.z),
    (.energy.octave | to_entries[] | field("energy_\(.key)hz"; .value)),
    field("gap"; bool(.flags.gap)), field("overload"; bool(.flags.overload)),
    field("under_range"; bool(.flags.under_range)), field("module_absent"; bool(.flags.module_absent)),
    field("samples_dropped"; bool(.flags.samples_dropped)),
    field("calibration_db"; .calibration.constant_db)
  ] as $fields
| "levmon,node=\(.node | gsub("[ ,=]"; "_")) \($fields | join(",")) \($s)\($ms | tostring | ("000" + .)[-3:])000000"
