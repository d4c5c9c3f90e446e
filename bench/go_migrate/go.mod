module orva/bench/go_migrate

go 1.19
