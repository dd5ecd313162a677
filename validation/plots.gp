# Plots of a calibration run.  Call with the run's folder and the folder of
# the PNG files:  gnuplot -e "data='DIR'; out='DIR'" validation/plots.gp
# and for the plot of a bootstrap run (trev_validate --bootstrap) its folder
# as bootdata (either alone, or both); limit: the saturation warning's limit
# (kSaturationIndexLimit) for the saturation plot.
if (!exists("limit")) limit = 0.35
if (exists("data")) {
set terminal pngcairo size 800,520 font "sans,11"
set grid
set key top left box opaque

set output out.'/interior_power.png'
set terminal pngcairo size 800,640 font "sans,11"
# The legends stand below the plots, off the curves.
set key below box opaque maxrows 4
set title "Interior-branch test on the true tree: rejections"
set xlabel "true interior branch length (substitutions per site)" offset 0,0.6
set ylabel "replicates rejecting (%)"
set yrange [0:100]
set xrange [-0.001:0.031]
plot data.'/interior_power_jc.dat' using 1:($2*100):($3*100):($4*100) with yerrorlines lw 2 pt 7 \
       title "JC data, method 20: b > 0, CP >= 0.95", \
     data.'/interior_power_gamma.dat' using 1:($2*100):($3*100):($4*100) with yerrorlines lw 2 pt 5 \
       title "K2P + gamma (alpha 0.5) data, method 32: b > 0, CP >= 0.95", \
     data.'/interior_power_jc.dat' using 1:($6*100):($7*100):($8*100) with yerrorlines dt 2 pt 6 \
       title "JC: four-cluster true tree, both CPs >= 0.95", \
     data.'/interior_power_jc.dat' using 1:($9*100):($10*100):($11*100) with yerrorlines lw 2 pt 9 \
       title "JC: one-sided p < 0.05", \
     data.'/interior_power_jc.dat' using 1:($12*100) with lines dt 4 lw 2 lc rgb "gray40" \
       title "JC: predicted Phi(b/SE - 1.645)", \
     2.5 with lines dt 3 lc rgb "black" title "nominal 2.5% (CP rule) at b = 0", \
     5 with lines dt 1 lc rgb "gray70" title "nominal 5% (one-sided p) at b = 0"
set terminal pngcairo size 800,520 font "sans,11"

set output out.'/rate_power.png'
set title "Relative rate test: rejections at the 5% level"
set xlabel "rate factor of cluster A (1 = equal rates)" offset 0,0.6
set xrange [0.95:2.05]
plot data.'/rate_power.dat' using 1:($3*100):($4*100):($5*100) with yerrorlines lw 2 pt 7 \
       title "Jukes-Cantor data, method 20", \
     5 with lines dt 3 lc rgb "black" title "nominal 5% at equal rates"

set output out.'/saturation.png'
set title "Near saturation: mean analytical over Monte Carlo variance of one pair's distance"
set xlabel "saturation index (median over replicates)" offset 0,0.6
set ylabel "analytical / Monte Carlo (95% noise range)"
set logscale xy
set xrange [0.08:3]
set yrange [0.9:8]
set format x "%.2g"
set format y "%.2g"
set ytics (0.9, 1, 1.1, 1.5, 2, 3, 5, 8)
set arrow 1 from limit, graph 0 to limit, graph 1 nohead dt 3 lw 2 lc rgb "red"
plot data.'/saturation.dat' using ($1 == 1000 ? $3 : 1/0):4:($4*$5):($4*$6) with yerrorlines lw 2 pt 7 \
       title "1000 sites", \
     data.'/saturation.dat' using ($1 == 300 ? $3 : 1/0):4:($4*$5):($4*$6) with yerrorlines lw 2 pt 5 \
       title "300 sites", \
     1.10 with lines dt 2 lc rgb "black" title "1.10", \
     NaN with lines dt 3 lw 2 lc rgb "red" title sprintf("the warning's limit (%g)", limit)
unset arrow 1
set ytics autofreq
unset logscale xy
set format x "% h"
set format y "% h"

set output out.'/composition.png'
set title "Composition differing between lineages: the tree the four-cluster analysis picks"
set xlabel ""
set ylabel "replicates (%)"
set yrange [0:105]
set xrange [-0.6:*]
set style data histograms
set style histogram errorbars gap 2 lw 1
set style fill solid 0.6 border -1
set boxwidth 0.9
set key below
plot data.'/composition.dat' using ($3*100):($4*100):($5*100):xtic(2) title "true tree ((A,B),(C,D))", \
     '' using ($6*100):($7*100):($8*100) title "one of the wrong trees"
unset style data
unset style histogram
unset style fill
set xrange [*:*]

set output out.'/variance.png'
set terminal pngcairo size 800,900 font "sans,11"
stats data.'/variance_sums.dat' using 3 nooutput
low = STATS_min
stats data.'/variance_sums.dat' using 4 nooutput
high = STATS_max
set multiplot layout 2,1
set title "Analytical against empirical variance (null and strained scenarios)"
set xlabel "analytical variance (mean over replicates)" offset 0,0.6
set ylabel "empirical variance over replicates"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set autoscale
plot data.'/variance_sums.dat' using 1:2 with points pt 7 ps 0.6 title "group-pair distance sums", \
     data.'/variance_derived.dat' using 1:2 with points pt 5 ps 0.6 title "S(12), S(13), S(23), b, La - Lb", \
     x with lines lc rgb "black" title "equal"
set title "Their ratio, with the 95% range of sampling noise for one variance"
set ylabel "analytical / empirical"
unset logscale y
set format y "%.2f"
set yrange [0.85:1.15]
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
  set xlabel "analytical SE (median over the data sets)" offset 0,0.6
  set ylabel "bootstrap SE (median, 95% interval)"
  set logscale xy
  set format x "10^{%L}"
  set format y "10^{%L}"
  set autoscale
  set key below box opaque
  plot bootdata.'/bootstrap_s.dat' using 1:2:3:4 with yerrorbars pt 7 ps 0.7 title "S(12), S(13), S(23)", \
       bootdata.'/bootstrap_b.dat' using 1:2:3:4 with yerrorbars pt 5 ps 0.7 title "b", \
       bootdata.'/bootstrap_rate.dat' using 1:2:3:4 with yerrorbars pt 9 ps 0.8 title "La - Lb", \
       x with lines lc rgb "black" title "y = x"
  set title "Their ratio: median of bootstrap SE / analytical SE over the data sets, 95% interval"
  set ylabel "bootstrap / analytical"
  unset logscale y
  set format y "%.2f"
  set yrange [0.6:1.2]
  plot bootdata.'/bootstrap_s.dat' using 1:5:6:7 with yerrorbars pt 7 ps 0.7 title "S(12), S(13), S(23)", \
       bootdata.'/bootstrap_b.dat' using 1:5:6:7 with yerrorbars pt 5 ps 0.7 title "b", \
       bootdata.'/bootstrap_rate.dat' using 1:5:6:7 with yerrorbars pt 9 ps 0.8 title "La - Lb", \
       1 with lines lc rgb "black" notitle, \
       0.95 with lines dt 2 lc rgb "black" title "goal 0.95 to 1.05", 1.05 with lines dt 2 lc rgb "black" notitle
  unset multiplot
}
