# Plots of a calibration run.  Call with the run's folder and the folder of
# the PNG files:  gnuplot -e "data='DIR'; out='DIR'" validation/plots.gp
# and for the plot of a bootstrap run (trev_validate --bootstrap) its folder
# as bootdata (either alone, or both).
if (exists("data")) {
set terminal pngcairo size 800,520 font "sans,11"
set grid
set key top left box opaque

set output out.'/interior_power.png'
set title "Interior-branch test on the true tree: rejections (b > 0, CP >= 0.95)"
set xlabel "true interior branch length (substitutions per site)"
set ylabel "replicates rejecting (%)"
set yrange [0:100]
set xrange [-0.001:0.031]
plot data.'/interior_power_jc.dat' using 1:($2*100):($3*100):($4*100) with yerrorlines lw 2 pt 7 \
       title "Jukes-Cantor data, method 20", \
     data.'/interior_power_gamma.dat' using 1:($2*100):($3*100):($4*100) with yerrorlines lw 2 pt 5 \
       title "Kimura 2P + gamma (alpha 0.5) data, method 32", \
     data.'/interior_power_jc.dat' using 1:($6*100) with linespoints dt 2 pt 6 \
       title "four-cluster: true tree, both CPs >= 0.95 (JC)", \
     2.5 with lines dt 3 lc rgb "black" title "nominal 2.5% at b = 0"

set output out.'/rate_power.png'
set title "Relative rate test: rejections at the 5% level"
set xlabel "rate factor of cluster A (1 = equal rates)"
set xrange [0.95:2.05]
plot data.'/rate_power.dat' using 1:($3*100):($4*100):($5*100) with yerrorlines lw 2 pt 7 \
       title "Jukes-Cantor data, method 20", \
     5 with lines dt 3 lc rgb "black" title "nominal 5% at equal rates"

set output out.'/composition.png'
set title "Composition differing between lineages: the tree the four-cluster analysis picks"
set xlabel ""
set ylabel "replicates (%)"
set yrange [0:105]
set xrange [-0.6:*]
set style data histograms
set style histogram errorbars gap 2 lw 1
set style fill solid 0.6 border -1
set key top right box opaque
set boxwidth 0.9
set key below
plot data.'/composition.dat' using ($3*100):($4*100):($5*100):xtic(2) title "true tree ((A,B),(C,D))", \
     '' using ($6*100):($7*100):($8*100) title "one of the wrong trees"
unset style data
unset style histogram
unset style fill
set xrange [*:*]
set key inside top left box opaque

set output out.'/variance.png'
set terminal pngcairo size 800,900 font "sans,11"
stats data.'/variance_sums.dat' using 3 nooutput
low = STATS_min
stats data.'/variance_sums.dat' using 4 nooutput
high = STATS_max
set multiplot layout 2,1
set title "Analytical against empirical variance (null and strained scenarios)"
set xlabel "analytical variance (mean over replicates)"
set ylabel "empirical variance over replicates"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set autoscale
set key top left
plot data.'/variance_sums.dat' using 1:2 with points pt 7 ps 0.6 title "group-pair distance sums", \
     data.'/variance_derived.dat' using 1:2 with points pt 5 ps 0.6 title "S(12), S(13), S(23), b, La - Lb", \
     x with lines lc rgb "black" title "equal"
set title "Their ratio, with the 95% range of sampling noise for one variance"
set ylabel "analytical / empirical"
unset logscale y
set format y "%.2f"
set yrange [0.85:1.15]
set key bottom left
plot data.'/variance_sums.dat' using 1:($1/$2) with points pt 7 ps 0.6 title "group-pair distance sums", \
     data.'/variance_derived.dat' using 1:($1/$2) with points pt 5 ps 0.6 title "S(12), S(13), S(23), b, La - Lb", \
     low with lines dt 2 lc rgb "black" title "noise range", high with lines dt 2 lc rgb "black" notitle, \
     1 with lines lc rgb "black" notitle
unset multiplot
}

# Bootstrap against analytical standard errors.
if (exists("bootdata")) {
  set output out.'/bootstrap.png'
  set terminal pngcairo size 800,900 font "sans,11"
  set multiplot layout 2,1
  set title "Bootstrap against analytical standard error (each point: a scenario and method)"
  set xlabel "analytical SE (median over the data sets)"
  set ylabel "bootstrap SE (median, 95% interval)"
  set logscale xy
  set format x "10^{%L}"
  set format y "10^{%L}"
  set autoscale
  set key inside top left box opaque
  plot bootdata.'/bootstrap_s.dat' using 1:2:3:4 with yerrorbars pt 7 ps 0.7 title "S(12), S(13), S(23)", \
       bootdata.'/bootstrap_b.dat' using 1:2:3:4 with yerrorbars pt 5 ps 0.7 title "b", \
       bootdata.'/bootstrap_rate.dat' using 1:2:3:4 with yerrorbars pt 9 ps 0.8 title "La - Lb", \
       x with lines lc rgb "black" title "y = x"
  set title "Their ratio: median of bootstrap SE / analytical SE over the data sets, 95% interval"
  set ylabel "bootstrap / analytical"
  unset logscale y
  set format y "%.2f"
  set yrange [0.6:1.2]
  set key inside bottom left box opaque
  plot bootdata.'/bootstrap_s.dat' using 1:5:6:7 with yerrorbars pt 7 ps 0.7 title "S(12), S(13), S(23)", \
       bootdata.'/bootstrap_b.dat' using 1:5:6:7 with yerrorbars pt 5 ps 0.7 title "b", \
       bootdata.'/bootstrap_rate.dat' using 1:5:6:7 with yerrorbars pt 9 ps 0.8 title "La - Lb", \
       1 with lines lc rgb "black" notitle, \
       0.95 with lines dt 2 lc rgb "black" title "goal 0.95 to 1.05", 1.05 with lines dt 2 lc rgb "black" notitle
  unset multiplot
}
