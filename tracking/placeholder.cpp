// Placeholder until the first unit joins; removed then.
